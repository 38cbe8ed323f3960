// Crash safety of the trash with real process deaths: a child deletes,
// restores and purges rows of a 200-row history with clips and is killed with
// SIGKILL at a random moment. After one sweep every row that was not purged
// is exactly once in history.jsonl or behind a listed record, and its clip
// lies beside it: in the archive for a live row, in the trash for a trashed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/bundle.h"
#include "core/paths.h"
#include "history/history.h"
#include "history/trash.h"
#include "platform/posix/process.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "trash_fixture.h"
#include "trash_kill_schedule.h"

#ifndef HISTORY_TRASH_KILL_CHILD
#error "HISTORY_TRASH_KILL_CHILD names the child program"
#endif

namespace brindor::history::test {
namespace {

namespace fs = std::filesystem;
using namespace trash_kill;

// An unset variable, text that is no number, zero and a negative count all give the fallback: atoi
// turns "abc" into 0, which is not above 0.
int trials_from_env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  const int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

// lay_out writes this line and check looks for the very same bytes, so a row that came back
// altered counts as missing.
std::string row_line(int i) {
  HistoryEntry e = row(ts_of_row(i), text_of_row(i));
  e.session_id = session_of_row(i);
  return *history_line(e);
}

// Rows 0, 3, 6 and so on have three files, the others two. The expected file totals in check add
// up these sizes.
std::vector<std::string> clip_names(int i) {
  std::vector<std::string> names{session_of_row(i) + ".wav", session_of_row(i) + ".json"};
  if (has_comparison(i)) names.push_back(session_of_row(i) + ".comparison.json");
  return names;
}

// Writes the state every child starts from: all rows live, every clip in the archive and no trash.
// Each clip file holds just its own name, since the checks go by names and not by audio.
void lay_out(const fs::path& data) {
  std::string lines;
  for (int i = 0; i < kRows; ++i) {
    lines += row_line(i) + "\n";
    for (const auto& name : clip_names(i)) testing::write_file(data / "archive" / name, name);
  }
  testing::write_file(data / "history.jsonl", lines);
}

// A folder that does not exist gives an empty set, which is right for a child killed before its
// first delete had made the trash folders.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    out.insert(it->path().filename().string());
  }
  return out;
}

// Every violation is counted, but only the first twelve texts are kept, so a broken sweep fails
// with a readable report.
struct Findings {
  uint64_t violations = 0;
  std::vector<std::string> notes;
  void note(std::string text) {
    ++violations;
    if (notes.size() < 12) notes.push_back(std::move(text));
  }
};

// Totals over rows, except for repaired, which counts trials. The test uses them to prove that the
// kills fell where they matter.
struct Counts {
  uint64_t live = 0;
  uint64_t trashed = 0;
  uint64_t purged = 0;
  uint64_t repaired = 0;  // trials whose sweep found work a kill left
};

// What one sweep must leave of the trial's history.
void check(const fs::path& data, Findings& f, Counts& c) {
  LaunchHooks hooks;
  hooks.keep_history = [] { return true; };
  History history(data / "history.jsonl", hooks);
  // Taken after the History is built, so a difference between the two trees is the work of the
  // sweep alone.
  const auto before = tree_of(data);
  history.trash_sweep(std::nullopt);
  auto after = tree_of(data);
  c.repaired += before != after;

  std::map<std::string, int> in_history;
  // Lines are counted rather than put in a set, because a restore that added its line twice would
  // otherwise go unseen.
  for (const auto& line : file_lines(data / "history.jsonl")) ++in_history[line];
  std::map<std::string, trash::DeletedRow> listed;
  for (const auto& r : history.trash_list()) {
    if (!listed.emplace(r.text, r).second) f.note("listed twice: " + r.text);
  }
  std::vector<trash::Deleted> journal;
  {
    auto lock = history.lock_files();
    journal = *history.read_deleted();
  }
  // The list leaves out records it can't offer for restore, so this comparison with the raw
  // journal uncovers records that stay behind unseen.
  if (journal.size() != listed.size()) f.note(fmt::format("{} records, {} listed", journal.size(), listed.size()));
  std::map<std::string, std::string> audio_of;
  for (const auto& d : journal) {
    if (d.restoring) f.note("a record still restoring: " + d.id);
    if (d.audio) audio_of[d.line] = *d.audio;
  }
  std::set<std::string> intents;
  // An intent means that a purge was about to begin, not that it happened: the kill may fall
  // between the note and the purge.
  for (const auto& line : file_lines(data / kIntentsFile)) intents.insert(line);

  const auto archive_files = files_in(data / "archive");
  const auto trash_files = files_in(data / trash::kTrashFolder / trash::kAudioFolder);
  size_t expected_archive = 0;
  size_t expected_trash = 0;
  for (int i = 0; i < kRows; ++i) {
    const auto line = row_line(i);
    const auto text = text_of_row(i);
    // A row is recognised in the history by its full line and in the list by its text. The three
    // good outcomes are one and none, none and one, or none and none; a sum above 1 means the row
    // was doubled.
    const int here = in_history.count(line) ? in_history[line] : 0;
    const int behind = listed.count(text) ? 1 : 0;
    const auto names = clip_names(i);
    auto all_in = [&](const std::set<std::string>& files) {
      return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return files.count(n) > 0; });
    };
    auto none_in = [&](const std::set<std::string>& files) {
      return std::none_of(names.begin(), names.end(), [&](const std::string& n) { return files.count(n) > 0; });
    };
    if (here + behind > 1) {
      f.note(fmt::format("{}: {} times in the history, {} listed", text, here, behind));
    } else if (here == 1) {
      ++c.live;
      expected_archive += names.size();
      if (!all_in(archive_files) || !none_in(trash_files)) f.note(text + ": a live row's clip is not in the archive");
    } else if (behind == 1) {
      ++c.trashed;
      expected_trash += names.size();
      // For a record without audio the map yields an empty string, which differs from every
      // session name, so a lost clip reference is reported too.
      if (audio_of[line] != session_of_row(i)) f.note(text + ": its record names no clip");
      if (!all_in(trash_files) || !none_in(archive_files)) f.note(text + ": a trashed row's clip is not in the trash");
    } else {
      ++c.purged;
      // Only a missing row needs an intent. A row that has one and is still live or trashed is
      // fine, since the purge may not have got that far.
      if (!intents.count(text)) f.note(text + ": gone without a purge");
      if (!none_in(archive_files) || !none_in(trash_files)) f.note(text + ": a purged row's clip is left");
    }
  }
  size_t history_lines = 0;
  for (const auto& [line, n] : in_history) history_lines += static_cast<size_t>(n);
  // The loop above looks up known lines only. This total also catches a line that belongs to no
  // row, such as one cut short by the kill.
  if (history_lines != c.live) f.note(fmt::format("{} history lines for {} live rows", history_lines, c.live));
  // The same holds for files: with 10 live rows of two files each the archive must hold exactly
  // 20, so a file under any other name breaks the equality.
  if (archive_files.size() != expected_archive) f.note(fmt::format("{} stray archive files", archive_files.size()));
  if (trash_files.size() != expected_trash) f.note(fmt::format("{} stray trash files", trash_files.size()));
}

// The child inherits this environment and then sets HOME itself from its first argument. The seed
// becomes its second argument and decides which operations it runs.
platform::posix::SpawnSpec child_spec(const fs::path& home, int seed) {
  platform::posix::SpawnSpec spec;
  spec.program = HISTORY_TRASH_KILL_CHILD;
  spec.args = {home.string(), std::to_string(seed)};
  spec.env = platform::posix::current_environment();
  spec.output_append = home / "child.log";
  return spec;
}

// Counts noted rows, so a purge of two rows adds two lines at once. Before the first purge there
// is no file and the count is 0.
size_t intents_noted(const fs::path& data) {
  std::error_code ec;
  if (!fs::exists(data / kIntentsFile, ec)) return 0;
  return file_lines(data / kIntentsFile).size();
}

// The purges a child has begun by the end of the span the kills spread over:
// the kills fall before the first purge, inside purges and after many.
constexpr size_t kPurgesInSpan = 3;

// How long, in this build on this machine now, `workers` children side by
// side take from their start to their kPurgesInSpan-th purge: a sanitizer, or
// a loaded machine, makes every step slower, and kills timed for a plain
// build would all fall before the first purge.
std::chrono::microseconds measured_span(int workers) {
  struct Run {
    std::unique_ptr<brindor::testing::TempDir> home;
    fs::path data;
    std::optional<platform::posix::Child> child;
    std::optional<std::chrono::steady_clock::duration> reached;
  };
  // Sized once and never grown, so the references to its elements stay valid while children are
  // attached to them.
  std::vector<Run> runs(static_cast<size_t>(workers));
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < runs.size(); ++i) {
    auto& r = runs[i];
    r.home = std::make_unique<brindor::testing::TempDir>();
    r.data = core::paths::app_data_dir_in(r.home->path(), core::bundle::kDeveloperId);
    lay_out(r.data);
    // Seeds from 9000 up keep these children apart from the trial children, which are seeded with
    // their trial number.
    auto child = platform::posix::spawn(child_spec(r.home->path(), 9000 + static_cast<int>(i)));
    if (child) r.child.emplace(std::move(*child));
  }
  const bool all = brindor::testing::eventually(
      [&] {
        bool done = true;
        for (auto& r : runs) {
          // The time is stored only the first time a child is seen past the mark. Later polls
          // leave it alone while slower children catch up.
          if (!r.reached && intents_noted(r.data) >= kPurgesInSpan) r.reached = std::chrono::steady_clock::now() - start;
          done = done && r.reached;
        }
        return done;
      },
      std::chrono::seconds(120));
  // Children that were started are killed and reaped on failure as well, before the temporary
  // homes go away with runs; otherwise they would keep writing into folders being deleted.
  for (auto& r : runs) {
    if (!r.child) continue;
    r.child->signal_group(SIGKILL);
    r.child->wait();
  }
  EXPECT_TRUE(all) << "a child did not reach its " << kPurgesInSpan << "th purge";
  std::vector<std::chrono::steady_clock::duration> reached;
  for (auto& r : runs) {
    if (r.reached) reached.push_back(*r.reached);
  }
  // Without any measurement the trials still need a span above zero to draw delays from. The
  // expectation above has already failed the test by then.
  if (reached.empty()) return std::chrono::seconds(1);
  std::sort(reached.begin(), reached.end());
  // The middle value keeps one stalled child from stretching the span. With six times it is the
  // fourth smallest, index 3.
  return std::chrono::duration_cast<std::chrono::microseconds>(reached[reached.size() / 2]);
}

TEST(TrashKillTest, AfterAKillAtAnyMomentOneSweepLeavesEveryRowOnceBesideItsClip) {
  util::log::install({});
  const int trials = trials_from_env("BRINDOR_TRASH_KILL_TRIALS", 200);
  // Measuring with as many children as will later run side by side gives the span the same load as
  // the trials.
  const int worker_count = std::min(6, trials);
  const auto span = measured_span(worker_count);
  // The shortest delay is one hundredth of the span: for a span of 2 s the kills fall between 20
  // ms and 2 s.
  const auto earliest = span / 100;
  std::atomic<int> next{0};
  std::mutex mu;
  Findings findings;
  Counts totals;
  std::vector<std::thread> workers;
  for (int w = 0; w < worker_count; ++w) {
    workers.emplace_back([&] {
      // The shared counter gives each trial number to exactly one worker, and a worker that
      // finishes early simply takes the next one.
      for (int t = next++; t < trials; t = next++) {
        brindor::testing::TempDir home;
        const fs::path data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
        lay_out(data);
        // The delay has its own seed, apart from the child's. Trial 5 draws its delay from seed
        // 7005 while its child runs on seed 5.
        std::mt19937 rng(uint32_t(7000 + t));
        auto child = platform::posix::spawn(child_spec(home.path(), t));
        // A failed spawn returns from this worker's function only; the other workers carry on with
        // the remaining trials.
        ASSERT_TRUE(child) << child.error().message;
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int64_t>(earliest.count(), span.count())(rng)));
        child->signal_group(SIGKILL);
        // The child must be reaped before check opens the same files, so that nothing is still
        // writing to them during the sweep.
        child->wait();
        Findings f;
        Counts c;
        check(data, f, c);
        // Only the merge is serialised. The slow part, from layout to check, works on data private
        // to the trial and runs in parallel.
        std::lock_guard lock(mu);
        findings.violations += f.violations;
        for (auto& n : f.notes) {
          if (findings.notes.size() < 12) findings.notes.push_back(fmt::format("trial {}: {}", t, n));
        }
        totals.live += c.live;
        totals.trashed += c.trashed;
        totals.purged += c.purged;
        totals.repaired += c.repaired;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(findings.violations, 0u);
  // Failures are raised here, after the join, one for each kept note and with its trial number,
  // which is also the child's seed.
  for (const auto& n : findings.notes) ADD_FAILURE() << n;
  // Without this and the next check the test could pass with every kill falling before the first
  // delete, when there is nothing to repair.
  EXPECT_GT(totals.trashed, 0u) << "no kill came after a delete, over kills spread up to " << span.count() << " us";
  EXPECT_GT(totals.purged, 0u) << "no kill came after a purge, over kills spread up to " << span.count() << " us";
  std::cout << "trash kill trials: " << trials << " over " << span.count() / 1000 << " ms (the time to "
            << kPurgesInSpan << " purges here), rows live: " << totals.live << ", trashed: " << totals.trashed
            << ", purged: " << totals.purged << ", sweeps that finished a killed operation: " << totals.repaired
            << "\n";
}

}  // namespace
}  // namespace brindor::history::test
