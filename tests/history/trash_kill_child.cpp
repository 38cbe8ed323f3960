// A process that deletes, restores and purges rows of a laid-out history
// until it is killed:  history_trash_kill_child HOME SEED
// Before a purge it appends the purged rows' texts to the intents file, so the
// test can tell a purged row from a lost one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/bundle.h"
#include "core/paths.h"
#include "history/history.h"
#include "history/history_file.h"
#include "trash_kill_schedule.h"

namespace brindor::history::trash_kill {
namespace {

constexpr int kMaxOps = 100'000;

// Appends one line per row before the caller purges. If the file can't be opened or is written
// short, the process aborts, so it never goes on to purge a row whose intent was not noted.
void note_intents(const std::filesystem::path& file, const std::vector<trash::DeletedRow>& rows) {
  std::string bytes;
  for (const auto& r : rows) bytes += r.text + "\n";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

// Draws n items with replacement, so one row can come up twice and the id lists built from it may
// hold duplicates. An empty input gives an empty result.
template <class T>
std::vector<T> pick(const std::vector<T>& from, size_t n, std::mt19937& rng) {
  std::vector<T> out;
  for (size_t k = 0; k < n && !from.empty(); ++k) out.push_back(from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)]);
  return out;
}

// Each roll of 0 to 99 picks one operation: 45 in 100 delete, 25 restore one row, 10 restore up to
// three, 12 purge one and 8 purge up to two. Deletes lead so that the trash keeps filling up. The
// seed fixes the sequence of rolls.
int run(uint32_t seed) {
  const auto data = core::paths::app_data_dir();
  LaunchHooks hooks;
  hooks.keep_history = [] { return true; };
  History history(data / "history.jsonl", hooks);
  std::mt19937 rng(seed);
  for (int op = 0; op < kMaxOps; ++op) {
    const int roll = std::uniform_int_distribution<int>(0, 99)(rng);
    if (roll < 45) {
      const auto live = read_lines(history.path());
      for (const auto& row : pick(live, 1, rng)) (void)history.trash_by_ts(row.ts, row.session_id);
      continue;
    }
    const auto listed = history.trash_list();
    // The branches below rely on a listed row being there: the single purge calls front() on what
    // it picked.
    if (listed.empty()) continue;
    if (roll < 70) {
      for (const auto& r : pick(listed, 1, rng)) (void)history.trash_restore(r.id);
    } else if (roll < 80) {
      std::vector<std::string> ids;
      for (const auto& r : pick(listed, 3, rng)) ids.push_back(r.id);
      (void)history.trash_restore_many(ids);
    } else if (roll < 92) {
      const auto chosen = pick(listed, 1, rng);
      note_intents(data / kIntentsFile, chosen);
      (void)history.trash_purge(chosen.front().id);
    } else {
      const auto chosen = pick(listed, 2, rng);
      note_intents(data / kIntentsFile, chosen);
      std::vector<std::string> ids;
      for (const auto& r : chosen) ids.push_back(r.id);
      (void)history.trash_purge_many(ids);
    }
  }
  return 0;
}

}  // namespace
}  // namespace brindor::history::trash_kill

int main(int argc, char** argv) {
  using namespace brindor;
  if (argc != 3) return 2;
  ::setenv("HOME", argv[1], 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_STATE_HOME");
  // HOME is replaced and the XDG overrides are dropped before this, so that the data folder is the
  // one the parent laid out under the given home.
  core::paths::init(std::string(core::bundle::kDeveloperId));
  return history::trash_kill::run(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
}
