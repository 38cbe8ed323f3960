/*
 * Sets up what the trash tests work on: a History over history.jsonl in a temporary data folder,
 * driven by a clock that moves only when a test advances it. Tests lay out history lines and clips
 * as real files, call the History, then look at the files again. tree_of turns a folder into a
 * map, so a before and after comparison shows any added, removed or changed file.
 */
#include "trash_fixture.h"

#include "history/archive.h"
#include "support/temp_home.h"

namespace brindor::history::test {

// make_history hands the hooks a pointer to clock_, so clock_ has to stay declared before
// history_: members are built in declaration order.
TrashTest::TrashTest()
    : clock_(util::SystemTime(std::chrono::milliseconds(kStartMs))), history_(make_history()) {}

History TrashTest::make_history() {
  LaunchHooks hooks;
  hooks.keep_history = [] { return true; };
  hooks.clock = &clock_;
  return History(data_dir() / "history.jsonl", hooks);
}

uint64_t TrashTest::now_ms() const { return static_cast<uint64_t>(util::unix_millis(clock_.now())); }

std::string TrashTest::line_of(int64_t ts, const std::string& text, const std::optional<std::string>& session) {
  HistoryEntry e = row(ts, text);
  e.session_id = session;
  // The duration follows from the ts, so a test can predict it: ts 10 gives 1010 ms.
  e.duration_ms = 1000 + static_cast<uint64_t>(ts);
  return *history_line(e);
}

void TrashTest::put_history(const std::vector<std::string>& lines) const {
  std::string bytes;
  for (const auto& l : lines) bytes += l + "\n";
  testing::write_file(history_path(), bytes);
}

void TrashTest::put_clip(const std::filesystem::path& dir, const std::string& stem, bool comparison,
                         int64_t captured_at, bool labelled) {
  history::archive::ArchiveEntry entry;
  entry.session_id = stem;
  entry.captured_at = captured_at;
  entry.duration_ms = 1000;
  entry.language = "en";
  if (labelled) entry.ground_truth = "label";
  // The stem ends the bytes, so WAVs of two clips never compare equal.
  testing::write_file(dir / (stem + ".wav"), std::string(44, '\0') + stem);
  testing::write_file(dir / (stem + ".json"), entry.to_json().dump(2));
  if (comparison) testing::write_file(dir / (stem + ".comparison.json"), "{}");
}

bool TrashTest::clip_in(const std::filesystem::path& dir, const std::string& stem) {
  return std::filesystem::is_regular_file(dir / (stem + ".wav")) &&
         std::filesystem::is_regular_file(dir / (stem + ".json"));
}

std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto rel = std::filesystem::relative(it->path(), dir).string();
    // Folders get a marker instead of bytes, so even an empty folder that appears or vanishes
    // changes the map.
    out[rel] = it->is_regular_file() ? testing::read_file(it->path()) : std::string("<dir>");
  }
  return out;
}

}  // namespace brindor::history::test
