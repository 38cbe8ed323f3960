/*
 * Checks how queued vocabulary suggestions are settled, that is, dropped once their word or pair
 * is decided or the history rows they cite are gone, and how history changes reach the queue and
 * the cloud state on disk. The first tests call the steps on Json values: settled() judges one
 * candidate, the pruning calls edit a document, and settle_for_write() chains them behind an epoch
 * check. The later ones run the history hooks on files in a temporary folder. The epoch is a
 * counter that outlives a single test, so it is compared with a value read beforehand.
 */
#include "rivozuv_cloud/settle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <latch>
#include <thread>

#include "core/paths.h"
#include "history/command_bodies.h"
#include "history/history.h"
#include "log_capture.h"
#include "paths_once.h"
#include "platform/posix/process.h"
#include "rivozuv_cloud/history_hooks.h"
#include "rivozuv_cloud/state.h"
#include "rivozuv_cloud/suggestions.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::TempHome;
using brindor::testing::write_file;
using util::Json;

// Joins the two halves of a pair key, heard form first. Being a control character, it differs from
// the spaces inside a phrase.
const std::string kSep = "\x1f";

std::vector<std::string> ids_of(const Json& doc) {
  std::vector<std::string> ids;
  for (const auto& c : doc["candidates"]) ids.push_back(c["id"]);
  return ids;
}

void write_history(const fs::path& file, const std::vector<int64_t>& ts) {
  std::string lines;
  for (int64_t t : ts) {
    history::HistoryEntry entry;
    entry.ts = t;
    entry.text = "row " + std::to_string(t);
    entry.backend = "local";
    lines += *history::history_line(entry) + "\n";
  }
  write_file(file, lines);
}

history::History history_at(const fs::path& file) {
  history::LaunchHooks hooks;
  hooks.keep_history = [] { return true; };
  return history::History(file, hooks);
}

TEST(Settled, WordsPairsAndHeardForms) {
  const std::vector<std::string> terms = {"kubernetes", "new york"};
  const std::vector<std::string> dismissed = {"jason" + kSep + "jayson"};
  const std::vector<std::string> replacements = {"post gres" + kSep + "postgres", "lone head"};
  // The word comes from term when that key exists, otherwise from meant. In the fourth case term
  // is the number 4, so the word is empty and the matching meant is not tried; "cube" heads no
  // pair either, hence false. Pairs match on the heard side alone: "Jason" is settled although
  // meant is "JSON", while "json" meaning "Jason" is not, because there the name stands on the
  // meant side.
  const std::pair<const char*, bool> cases[] = {
      {R"({"meant": 3})", true},                                      // no pair key
      {R"({"term": "Kubernetes"})", true},                            // a dictionary word
      {R"({"meant": "New   York", "heard": "nu york"})", true},       // the word, normalised
      {R"({"term": 4, "meant": "Kubernetes", "heard": "cube"})", false},  // term present but no text: empty
      {R"({"heard": "Jason", "meant": "JSON"})", true},                // heard form of a declined pair
      {R"({"heard": "post gres", "meant": "PostgreSQL"})", true},      // heard form of a correction
      {R"({"heard": "lone head", "meant": "Lonehead"})", true},        // a key without separator is all head
      {R"({"heard": "json", "meant": "Jason"})", false},
      {R"({"meant": "Ada"})", false},
  };
  for (const auto& [candidate, expected] : cases) {
    EXPECT_EQ(settled(Json::parse(candidate), terms, dismissed, replacements), expected) << candidate;
  }
}

TEST(Settled, PendingCountsRejectedTermsPruneDoesNot) {
  const Json doc = Json::parse(R"({"candidates": [
    {"id": "a", "meant": "Ada"}, {"id": "b", "meant": "Babbage"}, {"id": "c", "heard": "see", "meant": "C"},
    {"id": "d", "meant": "Dijkstra"}, {"id": "e", "meant": 1}]})");
  const std::vector<std::string> words = {" ADA "}, rejected = {"Babbage"}, dismissed = {"see" + kSep + "sea"},
                                 replacements;
  // Of five candidates, a matches " ADA " after trimming and case folding, b is rejected, c has
  // the heard form of a dismissed pair and e has no text in meant. Only d is left to count.
  EXPECT_EQ(queue_pending({&doc, words, rejected, dismissed, replacements}), 1u);
  EXPECT_EQ(queue_pending({nullptr, words, rejected, dismissed, replacements}), 0u);
  const Json no_array = Json::parse(R"({"candidates": {}})");
  EXPECT_EQ(queue_pending({&no_array, words, rejected, dismissed, replacements}), 0u);

  Json pruned = doc;
  // Works in place, hence the copy. It is not given the rejected terms, so b stays in the queue
  // although the count above leaves it out.
  prune_resolved(pruned, words, dismissed, replacements);
  EXPECT_EQ(ids_of(pruned), (std::vector<std::string>{"b", "d"}));
}

TEST(DropSources, OnlySignedIntegersAreTimeStamps) {
  struct Case {
    const char* candidate;
    std::set<int64_t> deleted;
    const char* after;  // "gone" when the candidate goes
  };
  // A candidate goes only when the removal itself empties its list: [20] minus 20 is gone, but a
  // list that was empty before stays. Matching is by type as well as value, so 10.0 and "10"
  // survive the deletion of 10. 9223372036854775808 is one past the largest int64_t and is left
  // alone, while 9223372036854775807 still matches.
  const Case cases[] = {
      {R"({"evidence_ts": [10, 20]})", {10}, R"({"evidence_ts":[20]})"},
      {R"({"evidence_ts": [20]})", {20}, "gone"},
      {R"({"evidence_ts": []})", {10}, R"({"evidence_ts":[]})"},
      {R"({"meant": "x"})", {10}, R"({"meant":"x"})"},
      {R"({"evidence_ts": "10"})", {10}, R"({"evidence_ts":"10"})"},
      {R"({"evidence_ts": [10.0, "10", 10.5, 10]})", {10}, R"({"evidence_ts":[10.0,"10",10.5]})"},
      {R"({"evidence_ts": [9223372036854775808, -5]})", {-5}, R"({"evidence_ts":[9223372036854775808]})"},
      {R"({"evidence_ts": [9223372036854775807]})", {9223372036854775807}, "gone"},
  };
  for (const auto& c : cases) {
    Json candidate = Json::parse(c.candidate);
    // The returned predicate edits the candidate and answers whether to keep it, so the dump has
    // to come after the call.
    const bool stays = drop_sources(c.deleted)(candidate);
    EXPECT_EQ(stays ? candidate.dump() : "gone", c.after) << c.candidate;
  }
}

TEST(DropMissingSources, DropsOnlyWhollyUncitedCandidates) {
  Json doc = Json::parse(R"({"candidates": [
    {"id": "all gone", "evidence_ts": [1, 2]}, {"id": "one left", "evidence_ts": [2, 3]},
    {"id": "none", "evidence_ts": []}, {"id": "fraction", "evidence_ts": [1.5]}, {"id": "present", "evidence_ts": [3]}]})");
  // The set lists the stamps that still exist, the reverse of drop_sources(). "one left" is cut
  // from [2, 3] to [3], and 1.5 is no time stamp, so "fraction" is kept. The result counts removed
  // candidates, not trimmed ones.
  EXPECT_EQ(drop_missing_sources(doc, {3}), 1u);
  EXPECT_EQ(ids_of(doc), (std::vector<std::string>{"one left", "none", "fraction", "present"}));
  EXPECT_EQ(doc["candidates"][0]["evidence_ts"].dump(), "[3]");
  const Json before = doc;
  EXPECT_EQ(drop_missing_sources(doc, {3}), 0u);
  EXPECT_TRUE(json_strict_equal(doc, before));
}

TEST(SettleForWrite, SkipsAMovedEpochThenPrunesAndDropsUncitedCandidates) {
  TempDir dir;
  write_history(dir.path() / "history.jsonl", {100, 200});
  const auto history = history_at(dir.path() / "history.jsonl");
  // The first four each have their own reason to go: a dictionary word, the heard form of a
  // declined pair, a blank meant, and a citation of row 300, which the history lacks. "partly"
  // loses 300 but keeps 200 and the text "x". "uncited" has no evidence list, so nothing in it can
  // be missing.
  const Json doc = Json::parse(R"({"model": "m", "candidates": [
    {"id": "word", "term": "Ada", "meant": "Ada", "evidence_ts": [100]},
    {"id": "declined heard", "heard": "jason", "meant": "Jayson", "evidence_ts": [100]},
    {"id": "no meant", "meant": " ", "evidence_ts": [100]},
    {"id": "gone", "meant": "Gone", "evidence_ts": [300]},
    {"id": "partly", "meant": "Partly", "evidence_ts": [300, 200, "x"]},
    {"id": "uncited", "meant": "Uncited"}]})");
  const std::vector<std::string> terms = {"ada"}, dismissed = {"jason" + kSep + "json"}, replacements;

  // The first epoch is the one read when the run began, the second the current one. 4 against 5
  // means the history changed in between, so no document comes back, whatever its candidates are.
  EXPECT_FALSE(settle_for_write(doc, 4, 5, history, terms, dismissed, replacements));
  auto settled_doc = settle_for_write(doc, 5, 5, history, terms, dismissed, replacements);
  ASSERT_TRUE(settled_doc);
  EXPECT_EQ(ids_of(*settled_doc), (std::vector<std::string>{"partly", "uncited"}));
  EXPECT_EQ((*settled_doc)["candidates"][0]["evidence_ts"].dump(), R"([200,"x"])");
  EXPECT_EQ((*settled_doc)["model"], "m");
}

// Tells whether a file was rewritten even if its bytes are the same. Replacing it by rename gives
// a new inode, writing in place moves the mtime; either makes two stamps differ.
struct FileStamp {
  ino_t inode = 0;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {st.st_ino, st.st_mtim};
}

TEST(RowsDeletedHook, PrunesEvidenceAndRewritesOnlyAChangedQueue) {
  TempDir dir;
  const auto queue = dir.path() / kSuggestionsFile;
  const std::string text = R"({"candidates": [{"id": "c", "evidence_ts": [10, 20]}, {"id": "free"}], "extra": "é"})";
  write_file(queue, text);

  const uint64_t epoch = history_epoch().load();
  on_history_rows_deleted(dir.path(), {99});
  EXPECT_EQ(history_epoch().load(), epoch + 1);
  EXPECT_EQ(read_file(queue), text);  // not rewritten

  const FileStamp untouched = stamp_of(queue);
  on_history_rows_deleted(dir.path(), {98});
  EXPECT_TRUE(stamp_of(queue) == untouched);

  on_history_rows_deleted(dir.path(), {10});
  auto doc = read_vocab_suggestions(dir.path());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->dump(), R"({"candidates":[{"evidence_ts":[20],"id":"c"},{"id":"free"}],"extra":"é"})");
  on_history_rows_deleted(dir.path(), {20});
  EXPECT_EQ(read_vocab_suggestions(dir.path())->dump(), R"({"candidates":[{"id":"free"}],"extra":"é"})");

  fs::remove(queue);
  // Without a queue file the hook creates none but still moves the epoch. The five calls in this
  // test account for the + 5 below.
  on_history_rows_deleted(dir.path(), {20});
  EXPECT_FALSE(fs::exists(queue));
  EXPECT_EQ(history_epoch().load(), epoch + 5);
}

TEST(RowsDeletedHook, WarnsWhenThePrunedQueueCannotBeWritten) {
  testing::LogCapture log;
  TempDir dir;
  write_file(dir.path() / kSuggestionsFile, R"({"candidates": [{"evidence_ts": [10]}]})");
  ::chmod(dir.path().c_str(), 0500);
  on_history_rows_deleted(dir.path(), {10});
  ::chmod(dir.path().c_str(), 0700);
  // Checked after the mode is back at 0700, since the skip returns at once and the folder must be
  // removable. Root is not bound by the mode bits, so the write would succeed there.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  bool warned = false;
  for (const auto& line : log.lines()) {
    warned = warned || line.find("rivozuv_cloud: could not drop the deleted dictation's suggestions") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(read_file(dir.path() / kSuggestionsFile), R"({"candidates": [{"evidence_ts": [10]}]})");
}

// A delete (the row leaves the history, then the hook) races a cloud run's
// final write (epoch check, settle, write under the lock). Either the run's
// write is skipped or the hook cleans what it wrote; the candidate that only
// the deleted row supported never survives.
TEST(RowsDeletedHook, RacesTheRunsWriteWithoutLosingThePruning) {
  TempHome home;
  testing::init_paths_once();
  const fs::path data = core::paths::app_data_dir();
  fs::create_directories(data);
  const auto history_file = data / "history.jsonl";
  const Json start = Json::parse(R"({"candidates": [
    {"id": "only row 1", "meant": "Alpha", "evidence_ts": [1]},
    {"id": "rows 1 and 2", "meant": "Beta", "evidence_ts": [1, 2]}]})");
  Json run_doc = start;
  run_doc["candidates"].push_back(Json::parse(R"({"id": "from the run", "meant": "Gamma", "evidence_ts": [3]})"));
  run_doc["summary"] = "run";
  const std::vector<std::string> none;

  int skipped = 0, cleaned = 0;
  // The run thread waits round % 4 * 2500 microseconds, that is 0, 2500, 5000 or 7500, which
  // shifts its write against the delete.
  for (int round = 0; round < 100; ++round) {
    write_history(history_file, {1, 2, 3});
    ASSERT_TRUE(write_vocab_suggestions_doc(start, data));
    const auto history = history_at(history_file);
    HistoryHooks hooks(data);
    const uint64_t epoch_at_start = history_epoch().load();
    std::latch go(2);
    bool run_wrote = false;
    std::thread deleter([&] {
      go.arrive_and_wait();
      auto moved = history::bodies::delete_history_entry(history, 1, std::nullopt, hooks);
      EXPECT_TRUE(moved && *moved);
    });
    std::thread run([&] {
      go.arrive_and_wait();
      // A little later in some rounds, so that both orders happen.
      std::this_thread::sleep_for(std::chrono::microseconds(round % 4 * 2500));
      // Epoch read, settling and write share one hold of the lock. If a prune could slip in
      // between them, the run would write its older candidates over the pruned queue.
      std::lock_guard lock(suggestions_lock());
      auto doc = settle_for_write(run_doc, epoch_at_start, history_epoch().load(), history, none, none, none);
      if (doc) run_wrote = write_vocab_suggestions_doc(*doc, data);
    });
    deleter.join();
    run.join();

    auto doc = read_vocab_suggestions(data);
    ASSERT_TRUE(doc);
    const auto ids = ids_of(*doc);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "only row 1"), 0) << "round " << round;
    // run_wrote can be a plain bool because it is read only after join(). True also covers the
    // moment when row 1 has left the history but the hook has not run: the epochs are still equal,
    // and settling drops the row's citations itself.
    if (run_wrote) {
      ++cleaned;
      EXPECT_EQ(ids, (std::vector<std::string>{"rows 1 and 2", "from the run"})) << "round " << round;
      EXPECT_EQ((*doc)["summary"], "run");
    } else {
      ++skipped;
      EXPECT_EQ(ids, (std::vector<std::string>{"rows 1 and 2"})) << "round " << round;
      EXPECT_FALSE(doc->contains("summary"));
    }
    EXPECT_EQ((*doc)["candidates"][0]["evidence_ts"].dump(), "[2]") << "round " << round;
    fs::remove_all(data);
    fs::create_directories(data);
  }
  std::cout << "runs skipped: " << skipped << ", runs written then cleaned: " << cleaned << "\n";
}

// The keys whose values differ between two JSON files, and the new read_floor_ts, as Python's json sees them.
std::string python_changed_fields(const fs::path& before, const fs::path& after) {
  // Walks the union of both key sets, so an added or removed key counts as changed. The type test
  // is needed because Python takes 1 == 1.0 as true. The last word is the type of the new floor,
  // NoneType if the key is absent; a changed floor alone gives "read_floor_ts int".
  const std::string script =
      "import json, sys\n"
      "a = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "b = json.load(open(sys.argv[2], encoding='utf-8'))\n"
      "keys = sorted(k for k in set(a) | set(b) if k not in a or k not in b or a[k] != b[k]"
      " or type(a[k]) != type(b[k]))\n"
      "floor = b.get('read_floor_ts')\n"
      "sys.stdout.write(','.join(keys) + ' ' + type(floor).__name__)\n";
  auto run = platform::posix::run_tool("/usr/bin/python3", {"-c", script, before.string(), after.string()},
                                       platform::posix::minimal_environment(), std::chrono::seconds(30));
  EXPECT_TRUE(run && run->status.code == 0) << "python3 could not compare the state files";
  return run ? run->output : std::string();
}

TEST(TextClearedHook, SetsOnlyTheReadFloorOfAnExistingStateAndRemovesTheSentLog) {
  TempDir dir;
  const auto state_file = dir.path() / kStateFile;
  const auto sent = dir.path() / "rivozuv-cloud" / "sent";

  const uint64_t epoch = history_epoch().load();
  on_history_text_cleared(dir.path(), 1'800'000'000);
  EXPECT_EQ(history_epoch().load(), epoch + 1);
  EXPECT_FALSE(fs::exists(state_file));

  CloudState state;
  state.consented_at = "2026-03-01T23:30:00-05:00";
  state.month = "2026-03";
  state.spent_micro_usd = 42;
  state.last_sent_ts = 1'772'400'000;
  state.read_floor_ts = 1'700'000'000;
  state.profile = {"Zoë", "notes"};
  ASSERT_TRUE(write_state_at(state_file, state));
  fs::copy_file(state_file, dir.path() / "before.json");
  fs::create_directories(sent);
  write_file(sent / "2026-03-02.json", "[]");

  on_history_text_cleared(dir.path(), 1'800'000'000);
  EXPECT_EQ(python_changed_fields(dir.path() / "before.json", state_file), "read_floor_ts int");
  CloudState expected = state;
  expected.read_floor_ts = 1'800'000'000;
  EXPECT_EQ(load_state_at(state_file), expected);
  EXPECT_FALSE(fs::exists(sent));
  EXPECT_TRUE(fs::exists(dir.path() / "rivozuv-cloud"));

  // A state without a read floor gains one.
  state.read_floor_ts.reset();
  ASSERT_TRUE(write_state_at(state_file, state));
  // before.json is left from the first half, and copy_file() fails on an existing target without
  // this option. An unset floor is not written, so the key is missing from this copy and counts as
  // added.
  fs::copy_file(state_file, dir.path() / "before.json", fs::copy_options::overwrite_existing);
  on_history_text_cleared(dir.path(), 1'800'000'001);
  EXPECT_EQ(python_changed_fields(dir.path() / "before.json", state_file), "read_floor_ts int");
}

TEST(TextClearedHook, ClearingTheArtifactsRemovesTheQueueAndSetsTheFloor) {
  TempDir dir;
  write_file(dir.path() / kSuggestionsFile, "{}");
  write_file(dir.path() / kDismissedFile, "{}");
  // The hook fills in the floor of an existing state, so one is written first. The call takes no
  // time stamp, which leaves just the floor's presence to check.
  ASSERT_TRUE(write_state_at(dir.path() / kStateFile, CloudState{}));
  HistoryHooks hooks(dir.path());
  hooks.clear_vocab_discovery_artifacts();
  EXPECT_FALSE(fs::exists(dir.path() / kSuggestionsFile));
  EXPECT_FALSE(fs::exists(dir.path() / kDismissedFile));
  EXPECT_TRUE(load_state_at(dir.path() / kStateFile).read_floor_ts.has_value());
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
